import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every asset is embedded in the executable; inlining would hide fonts from the CSP's font-src.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    // Dates are checked against a zone with clock changes.
    env: { TZ: 'Europe/Paris' },
    include: ['src/**/*.test.ts'],
    // Component tests draw hundreds of rows in jsdom; on a machine busy with other builds the
    // default five seconds is not enough, while a wrong result still fails at once.
    testTimeout: 30000,
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
