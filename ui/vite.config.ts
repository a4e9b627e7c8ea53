import { defineConfig } from 'vitest/config';

// `PV_SERVE=http://127.0.0.1:<port>/?token=<hex> npm run dev` points the dev server's
// /api and /events at a running `pellamvault --serve`; the token goes along as the cookie
// the server would have set, so the page needs no token handling of its own.
function serveProxy() {
  const target = process.env.PV_SERVE;
  if (!target) return undefined;
  const url = new URL(target);
  const token = url.searchParams.get('token') ?? '';
  const route = { target: url.origin, changeOrigin: true, headers: { cookie: `pv_token=${token}` } };
  return { '/api': route, '/events': route };
}

export default defineConfig({
  base: '/',
  build: {
    // The page policy allows scripts from the page's own origin only, so nothing may be inlined
    // into index.html; every browser engine we ship on has native module preload.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: { port: 5173, strictPort: true, proxy: serveProxy() },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
  },
});
