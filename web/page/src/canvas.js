// The machine's screen: the frame (RGBA from the module, converted by the desktop's own code)
// drawn on a canvas at the largest whole-number scale that fits, nearest-neighbour.
export function createScreen(canvas, box) {
  const ctx = canvas.getContext('2d');
  const source = document.createElement('canvas');
  const sourceCtx = source.getContext('2d');
  let width = 320;
  let height = 200;
  let last = null; // the last frame shown, kept so that a resize can redraw it

  function scale() {
    const s = Math.floor(Math.min(box.clientWidth / width, box.clientHeight / height));
    return Math.max(1, Number.isFinite(s) ? s : 1);
  }

  function paint() {
    const s = scale();
    if (canvas.width !== width * s || canvas.height !== height * s) {
      canvas.width = width * s;
      canvas.height = height * s;
    }
    canvas.dataset.scale = String(s);
    canvas.dataset.frameWidth = String(width);
    canvas.dataset.frameHeight = String(height);
    ctx.imageSmoothingEnabled = false;
    if (!last) {
      ctx.fillStyle = '#000';
      ctx.fillRect(0, 0, canvas.width, canvas.height);
      return;
    }
    ctx.drawImage(source, 0, 0, width * s, height * s);
  }

  new ResizeObserver(paint).observe(box);

  return {
    // frame: {width, height, rgba} or null (display off: black over the frame size).
    show(frame, offWidth, offHeight) {
      if (frame && frame.width > 0 && frame.height > 0) {
        width = frame.width;
        height = frame.height;
        if (source.width !== width || source.height !== height) {
          source.width = width;
          source.height = height;
        }
        sourceCtx.putImageData(new ImageData(new Uint8ClampedArray(frame.rgba), width, height), 0, 0);
        last = true;
      } else {
        width = Math.max(1, offWidth || width);
        height = Math.max(1, offHeight || height);
        last = null;
      }
      paint();
    },
  };
}
