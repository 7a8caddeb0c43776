// The running-time report: "N.NN sec." in a dialog, as the desktop host shows it when a run ends.

// The decimal separator of the reader's locale, as the desktop uses the user's.
export function localeSeparator() {
  const part = new Intl.NumberFormat().formatToParts(1.5).find((p) => p.type === 'decimal');
  return part ? part.value : '.';
}

// The elapsed seconds as the desktop writes them: two decimals, at most five significant
// digits, scientific notation from 100,000 seconds on.
export function formatRunningTime(seconds, separator = '.') {
  if (!Number.isFinite(seconds)) seconds = 0;
  const e = Math.abs(seconds);
  let text;
  if (e < 1000) {
    text = e.toFixed(2).replace('.', separator);
  } else {
    const [mantissa, exp] = e.toExponential(4).split('e');
    const digits = mantissa.replace('.', '');
    const exponent = Number(exp);
    if (exponent < 5) {
      text = digits.slice(0, exponent + 1) + separator + (digits.slice(exponent + 1) + '00').slice(0, 2);
    } else {
      const rest = digits.slice(1).replace(/0+$/, '');
      text = digits[0] + (rest ? separator + rest : '') + 'E' + exponent;
    }
  }
  if (seconds < 0 && /[1-9]/.test(text)) text = '-' + text;
  return text;
}

export function showReport(dialog, text) {
  dialog.querySelector('.report-text').textContent = text;
  if (!dialog.open) dialog.showModal();
}
