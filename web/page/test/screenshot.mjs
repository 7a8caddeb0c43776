// The page's picture for the README and docs/web.md:
//   node screenshot.mjs --site SITE --out docs/web-page.png [--example mandelbrot]
import { serve, launch, openPage, waitEnded } from './harness.mjs';

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const server = await serve(option('--site'));
const session = await launch();
try {
  const { page } = await openPage(session.browser, server.origin);
  await page.setViewport({ width: 1280, height: 760 });
  await page.goto(`${server.origin}/?example=${option('--example', 'mandelbrot')}&autorun=1`);
  await waitEnded(page);
  await page.screenshot({ path: option('--out'), type: 'png' });
} finally {
  await session.close();
  server.close();
}
