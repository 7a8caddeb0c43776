# cmake -DIN=source.zs -DOUT=quick.zs -P quick_variant.cmake
# Copies IN to OUT, giving every ".equ NAME, value ; ... (quick: N)" line the value N.
file(READ ${IN} text)
string(REGEX REPLACE "(\n[ \t]*\\.equ[ \t]+[A-Za-z_][A-Za-z0-9_]*,[ \t]*)[^;\n]*(;[^\n]*\\(quick: ([^)\n]+)\\))"
       "\\1\\3    \\2" text "\n${text}")
string(SUBSTRING "${text}" 1 -1 text)
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
