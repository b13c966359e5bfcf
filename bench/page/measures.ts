// What the page benchmarks share: the page's long tasks (over 50 ms), as
// Chromium reports them, gathered from a reset on; and whether limits hold.

import type { Page } from 'playwright-core';

// Installed before the page's own script.
export function watchLongTasks() {
  const w = window as unknown as { __longTasks: number[] };
  w.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longTasks.push(e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

export const resetLongTasks = (page: Page) =>
  page.evaluate(() => {
    (window as unknown as { __longTasks: number[] }).__longTasks = [];
  });

export const longTasks = (page: Page): Promise<number[]> => page.evaluate(() => (window as unknown as { __longTasks: number[] }).__longTasks);

// Limits are held only where asked for (SARVIK_BENCH_LIMITS=1), on a machine
// not busy with other work: elsewhere the figures are printed and nothing
// more, since a busy machine moves them.
export const limitsHeld = process.env.SARVIK_BENCH_LIMITS === '1';
