import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The page benchmarks in bench/page: the real program driven by Chromium, as
// the browser tests drive it, with whose helpers they share. One file at a
// time, so that no two of them measure against each other's load.
const here = fileURLToPath(new URL('.', import.meta.url));
const program = fileURLToPath(new URL('../build/src/app/sarvik', import.meta.url));

export default defineConfig({
  root: fileURLToPath(new URL('../bench/page', import.meta.url)),
  cacheDir: `${here}node_modules/.vite-bench`,
  resolve: { alias: { 'playwright-core': `${here}node_modules/playwright-core` } },
  test: {
    include: ['**/*_budget.ts'],
    environment: 'node',
    env: {
      SARVIK_BIN: process.env.SARVIK_BIN ?? (existsSync(program) ? program : ''),
      SARVIK_CHROMIUM: process.env.SARVIK_CHROMIUM ?? '/usr/bin/chromium',
    },
    testTimeout: 600_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
});
