// Share links: the source deflated into the page address's fragment, "#source=...".
const KEY = 'source=';
// A link that inflates to more than this is refused: a few bytes of fragment can otherwise
// expand to gigabytes.
const MAX_SOURCE = 4 << 20;

async function pipe(bytes, stream) {
  const reader = new Blob([bytes]).stream().pipeThrough(stream).getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_SOURCE) {
      await reader.cancel();
      throw new Error('source too large');
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function toBase64Url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const s = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

// The page's address without its query (a link holds the source, not ?example= or autorun).
export async function shareLink(source, base = location.origin + location.pathname) {
  const packed = await pipe(new TextEncoder().encode(source), new CompressionStream('deflate-raw'));
  const url = new URL(base);
  url.hash = KEY + toBase64Url(packed);
  return url.href;
}

// The source in a fragment: {text}, {error} for a damaged or oversized one, or null when the
// fragment holds none.
export async function sourceFromFragment(hash = location.hash) {
  const at = hash.indexOf(KEY);
  if (at < 0) return null;
  try {
    const bytes = await pipe(fromBase64Url(hash.slice(at + KEY.length)), new DecompressionStream('deflate-raw'));
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch (e) {
    return { error: e.message === 'source too large' ? 'the shared source is too large' : 'the share link is damaged' };
  }
}
