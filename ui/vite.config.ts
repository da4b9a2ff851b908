import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [sveltekit()],
	server: {
		// The development build of the shell loads the page from here.
		host: '127.0.0.1',
		port: 15173,
		strictPort: true,
		// The shared limits live with the back end's sources.
		fs: { allow: ['.', '../src/base/limits.json'] }
	},
	test: {
		include: ['src/**/*.test.ts'],
		// The main style sheet's text reaches the tests (its colour pairs are checked);
		// other style sheets are left out as usual.
		css: { include: [/src\/app\.css/] },
		environment: 'node'
	}
});
