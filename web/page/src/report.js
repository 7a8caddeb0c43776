// The running-time report: "N.NN sec." in a dialog, as the desktop host shows it when a run ends.

// The decimal separator of the reader's locale, as the desktop uses the user's.
export function localeSeparator() {
  const part = new Intl.NumberFormat().formatToParts(1.5).find((p) => p.type === 'decimal');
  return part ? part.value : '.';
}

// The module's report ("2.88 sec.", "1.2346E5 sec.", the desktop's own text) with the reader's
// decimal separator.
export function withSeparator(text, separator) {
  return text.replace(/^(-?\d+)\.(?=\d)/, `$1${separator}`);
}

export function showReport(dialog, text) {
  dialog.querySelector('.report-text').textContent = text;
  if (!dialog.open) dialog.showModal();
}
