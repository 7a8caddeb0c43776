// The canvas as the machine's keyboard and pointer: while a program that asks for the input
// service runs, keys pressed while the canvas has the focus and the pointer over the canvas go
// to it as the desktop window's events do (key codes, frame pixels with the scale undone).
export const EV_KEY_DOWN = 1;
export const EV_KEY_UP = 2;
export const EV_POINTER = 3;
export const EV_BUTTON_DOWN = 4;
export const EV_BUTTON_UP = 5;
export const EV_CHAR = 6;
export const EV_FOCUS_LOST = 7;
export const EXT_INPUT = 2;

// Keys by their place on the keyboard (KeyboardEvent.code), so that a key has one code whatever
// Shift does: printable keys by their unshifted ASCII character on a US layout.
const NAMED = {
  Backspace: 8, Tab: 9, Enter: 13, NumpadEnter: 13, Escape: 27, Space: 32, Delete: 127,
  ArrowUp: 0x80, ArrowDown: 0x81, ArrowLeft: 0x82, ArrowRight: 0x83,
  Home: 0x84, End: 0x85, PageUp: 0x86, PageDown: 0x87, Insert: 0x88,
  ShiftLeft: 0xa0, ShiftRight: 0xa0, ControlLeft: 0xa1, ControlRight: 0xa1, AltLeft: 0xa2, AltRight: 0xa2,
  Minus: 45, Equal: 61, BracketLeft: 91, BracketRight: 93, Backslash: 92, Semicolon: 59, Quote: 39,
  Backquote: 96, Comma: 44, Period: 46, Slash: 47,
};

// The key code of a keyboard event, or null for a key the service has no code for. F12 stays
// the browser's.
export function keyCode(code) {
  if (code in NAMED) return NAMED[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase().charCodeAt(0);
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return 48 + Number(m[1]);
  m = /^F([0-9]+)$/.exec(code);
  if (m && Number(m[1]) >= 1 && Number(m[1]) <= 11) return 0x90 + Number(m[1]);
  return null;
}

// The frame pixel under a point of the page, [-1, -1] outside the frame.
export function framePoint(canvas, clientX, clientY) {
  const rect = canvas.getBoundingClientRect();
  const width = Number(canvas.dataset.frameWidth) || 0;
  const height = Number(canvas.dataset.frameHeight) || 0;
  if (!width || !height || rect.width <= 0 || rect.height <= 0) return [-1, -1];
  const x = Math.floor(((clientX - rect.left) * width) / rect.width);
  const y = Math.floor(((clientY - rect.top) * height) / rect.height);
  return x >= 0 && y >= 0 && x < width && y < height ? [x, y] : [-1, -1];
}

// The page's button bits (MouseEvent.buttons) as button numbers: left 1, middle 2, right 3, back
// 4, forward 5.
const BUTTONS = [
  [1, 1],
  [4, 2],
  [2, 3],
  [8, 4],
  [16, 5],
];

// takes(): whether a program that asks for input runs now; push(kind, a, b) hands it an event.
export function attachInput(canvas, { takes, push }) {
  let lastX = -1;
  let lastY = -1;
  let buttons = 0;

  function pointer(x, y) {
    if (x === lastX && y === lastY) return;
    lastX = x;
    lastY = y;
    push(EV_POINTER, x, y);
  }

  function key(event, kind) {
    if (!takes() || event.code === 'F12') return;
    const code = keyCode(event.code);
    if (code === null) return;
    event.preventDefault();
    event.stopPropagation();
    push(kind, code, 0);
    // The typed character, as a text field would take it.
    const chars = Array.from(event.key);
    if (kind === EV_KEY_DOWN && chars.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey)
      push(EV_CHAR, chars[0].codePointAt(0), 0);
  }

  function pointerEvent(event) {
    if (!takes()) return;
    const [x, y] = framePoint(canvas, event.clientX, event.clientY);
    pointer(x, y);
    for (const [bit, number] of BUTTONS) {
      const now = event.buttons & bit;
      if (now === (buttons & bit)) continue;
      push(now ? EV_BUTTON_DOWN : EV_BUTTON_UP, number, 0);
    }
    buttons = event.buttons;
    if (event.type === 'pointerdown') {
      // The button's release counts wherever it happens.
      canvas.setPointerCapture?.(event.pointerId);
      canvas.focus();
      event.preventDefault();
    }
  }

  canvas.addEventListener('keydown', (e) => key(e, EV_KEY_DOWN));
  canvas.addEventListener('keyup', (e) => key(e, EV_KEY_UP));
  for (const type of ['pointermove', 'pointerdown', 'pointerup']) canvas.addEventListener(type, pointerEvent);
  canvas.addEventListener('pointerleave', () => takes() && !buttons && pointer(-1, -1));
  canvas.addEventListener('contextmenu', (e) => takes() && e.preventDefault());
  // No key stays down once the keys go elsewhere.
  canvas.addEventListener('blur', () => takes() && push(EV_FOCUS_LOST, 0, 0));

  return {
    // A new run: nothing is down, the pointer is nowhere yet.
    reset() {
      lastX = lastY = -1;
      buttons = 0;
    },
    // Whether keys now go to the program rather than to the page.
    hasKeys() {
      return takes() && document.activeElement === canvas;
    },
  };
}
