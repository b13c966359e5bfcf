import { defineConfig } from 'vitest/config';

// The build is embedded into the program as exactly three files: the page,
// one script and one style sheet under assets/. Pictures are inlined.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 1 << 20,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Libraries mark modules for server rendering, which this page has none of.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/main-[hash].js',
        assetFileNames: 'assets/main-[hash][extname]',
      },
    },
  },
  test: {
    include: ['shell/**/*.test.ts', 'services/**/*.test.ts', 'stores/**/*.test.ts', 'pages/**/*.test.ts', 'components/**/*.test.ts'],
    environment: 'node',
    // The default five seconds is too short for a test that starts a process
    // (sha256sum) on a machine under load.
    testTimeout: 30_000,
  },
});
