import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The browser tests live in tests/e2e beside the native tests; their
// packages come from this folder's node_modules.
const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: fileURLToPath(new URL('../tests/e2e', import.meta.url)),
  cacheDir: `${here}node_modules/.vite-e2e`,
  resolve: { alias: { 'playwright-core': `${here}node_modules/playwright-core` } },
  test: {
    include: ['**/*.e2e.ts'],
    environment: 'node',
    // Generous for a machine under load: every wait ends once its condition
    // holds. expect.poll's own default of one second is far shorter than a
    // model job or an export takes there.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: true,
  },
});
