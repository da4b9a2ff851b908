import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

const { version } = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		// One page for every route: the shell serves index.html for any path
		// without an extension, and the router takes it from there.
		adapter: adapter({
			pages: 'build',
			assets: 'build',
			fallback: 'index.html',
			precompress: false,
			strict: true
		}),
		// Named after the release instead of the build's clock, so that the same
		// sources give the same files (and the same embedded table).
		version: { name: version },
		// One module per concern lives under src/stores; views import them as $stores/<name>.
		alias: {
			$stores: 'src/stores'
		},
		paths: {
			// Module URLs must be absolute: a client-side route such as /ping/x
			// loads the same index.html, and relative URLs would resolve under it.
			relative: false
		}
	}
};

export default config;
