// In Debian's Chromium: burning 20 marks (highlights, arrows, mosaics and
// texts) into a 3840 x 2160 screenshot and encoding it, against drawing and
// encoding the unmarked picture once. The dialog's own drawing code is
// bundled into the page. Run with `npm run bench`; skipped without Chromium.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium, type Browser, type Page } from 'playwright-core';
import { bench, describe } from 'vitest';

const CHROMIUM = process.env.SARVIK_CHROMIUM || '/usr/bin/chromium';
const entry = fileURLToPath(new URL('./burn.ts', import.meta.url));

declare global {
  interface Window {
    __burn: typeof import('./burn');
    __bench: { burn(): string; encode(): string };
  }
}

// The picture and the marks, prepared once in the page.
async function prepare(page: Page) {
  await page.evaluate(async () => {
    const W = 3840;
    const H = 2160;
    const canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    const ctx = canvas.getContext('2d')!;
    for (let y = 0; y < H; y += 40) {
      for (let x = 0; x < W; x += 40) {
        ctx.fillStyle = `hsl(${(x * 7 + y * 3) % 360}, 45%, ${55 + ((x / 40 + y / 40) % 2) * 20}%)`;
        ctx.fillRect(x, y, 40, 40);
      }
    }
    ctx.fillStyle = '#111';
    ctx.font = 'bold 48px sans-serif';
    for (let y = 100; y < H; y += 160) ctx.fillText('窗口标题 13800138000 设置 保存 取消', 80, y);
    const picture = await window.__burn.loadPicture(canvas.toDataURL('image/jpeg', 0.9));
    type Mark = Parameters<typeof window.__burn.burnInto>[1][number];
    const marks: Mark[] = [];
    for (let i = 0; i < 5; i++) {
      marks.push({ id: `h${i}`, type: 'highlight', x: 200 + i * 700, y: 300, width: 500, height: 240, color: '#FF4235', strokeWidth: 4 });
      marks.push({ id: `a${i}`, type: 'arrow', x: 300 + i * 700, y: 1200, endX: 600 + i * 700, endY: 900, color: '#2196F3', strokeWidth: 6 });
      marks.push({ id: `b${i}`, type: 'blur', x: 80 + i * 720, y: 1400, width: 640, height: 120, color: '#FF6B35', strokeWidth: 1 });
      marks.push({ id: `t${i}`, type: 'text', x: 200 + i * 700, y: 1800, content: '点击这里保存设置', color: '#24292E', fontSize: 36 });
    }
    window.__bench = {
      burn: () => window.__burn.burnInto(picture, marks)!.toDataURL('image/png'),
      encode: () => {
        const c = document.createElement('canvas');
        c.width = W;
        c.height = H;
        c.getContext('2d')!.drawImage(picture, 0, 0);
        return c.toDataURL('image/png');
      },
    };
  });
}

// Bench files get no suite hooks: the page is set up when the file loads.
async function openPage(): Promise<{ browser: Browser; page: Page }> {
  const bundle = await build({ entryPoints: [entry], bundle: true, write: false, format: 'iife', globalName: '__burn', target: 'es2022' });
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--headless', '--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: `${bundle.outputFiles[0].text};window.__burn = __burn;` });
  await prepare(page);
  return { browser, page };
}

const opened = existsSync(CHROMIUM) ? await openPage() : null;

describe.skipIf(!opened)('burning 20 marks into 3840 x 2160, in Chromium', () => {
  const page = opened?.page;
  const options = { time: 5000, iterations: 5, warmupIterations: 1 };
  bench('burn 20 marks and encode', () => page!.evaluate(() => void window.__bench.burn()), options);
  bench('encode the unmarked picture once', () => page!.evaluate(() => void window.__bench.encode()), {
    ...options,
    teardown: async (_task, mode) => {
      if (mode === 'run') await opened?.browser.close();
    },
  });
});
