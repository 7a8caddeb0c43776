// Runs a loaded image in slices from the page's animation callback, so that the page stays
// responsive and Stop takes effect between two slices.
const FRAME_WORK_MS = 8; // machine time per animation frame
const SLICE_MS = 2; // aim of one slice, so that a frame's work is split a few times

const RUNNING = 0;
const ENDED = 1;
const NEXT_FRAME = 2;
const SLEEPING = 3;

export function createRunner(machine, { onFrame, onEnd, onFailure }) {
  const { api } = machine;
  let active = false;
  let budget = 20000;
  let stopRequested = false;
  let wakeAt = 0;

  function finish() {
    active = false;
    onFrame(true);
    onEnd();
  }

  // The module failing (out of memory, say) ends the run with the reason instead of leaving it
  // running for ever.
  function frame(now) {
    try {
      step(now);
    } catch (e) {
      active = false;
      onFailure(e);
    }
  }

  function step(now) {
    if (!active) return;
    if (stopRequested) {
      api.stop();
      finish();
      return;
    }
    api.frameTick(now);
    const start = performance.now();
    let status = RUNNING;
    if (now >= wakeAt) {
      wakeAt = 0;
      for (;;) {
        const t0 = performance.now();
        status = api.runSlice(budget);
        const spent = performance.now() - t0;
        if (status === RUNNING) {
          // Keep a slice near SLICE_MS whatever this machine's speed.
          const ratio = spent > 0.05 ? SLICE_MS / spent : 4;
          budget = Math.max(1000, Math.min(50_000_000, Math.round(budget * Math.min(4, Math.max(0.25, ratio)))));
        }
        if (status !== RUNNING || performance.now() - start >= FRAME_WORK_MS) break;
      }
    }
    if (status === ENDED) {
      finish();
      return;
    }
    if (status === SLEEPING) wakeAt = api.wakeTimeMs();
    onFrame(false);
    requestAnimationFrame(frame);
  }

  return {
    get active() {
      return active;
    },
    start() {
      active = true;
      stopRequested = false;
      wakeAt = 0;
      requestAnimationFrame(frame);
    },
    // Ends the run at the next animation frame, as closing the desktop window does.
    stop() {
      if (active) stopRequested = true;
    },
  };
}
