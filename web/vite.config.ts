/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { VitePWA } from 'vite-plugin-pwa';

export default defineConfig({
  plugins: [
    preact(),
    VitePWA({
      registerType: 'autoUpdate',
      // The page registers the worker itself once its first rows are drawn (lib/serviceWorker.ts).
      injectRegister: false,
      // favicon.svg and icons.svg stay network-only: only the shell is precached.
      includeAssets: [],
      includeManifestIcons: false,
      manifest: {
        name: 'Ulvane',
        short_name: 'Ulvix',
        description: 'A note-taking app with tree-structured cells',
        start_url: '/',
        display: 'standalone',
        background_color: '#ffffff',
        theme_color: '#ffffff',
        lang: 'en',
        scope: '/',
        icons: [],
      },
      workbox: {
        globPatterns: ['**/*.{js,css,html}'],
        navigateFallback: 'index.html',
        skipWaiting: true,
        clientsClaim: true,
        cleanupOutdatedCaches: true,
        // The editor chunk is precached too, so editing works offline; keep it whatever its size.
        maximumFileSizeToCacheInBytes: 8 * 1024 * 1024,
      },
    }),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The editors (with the code-editor library) are a chunk of their own, loaded on the first
    // edit; the first load carries the outline only. No source maps.
    sourcemap: false,
    modulePreload: false,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
});
