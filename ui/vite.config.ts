import { sveltekit } from '@sveltejs/kit/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Every start shows the root layout and the Overview (the view at "/"), so
// the modules these two import (statically, however deep) are loaded at
// every start. Left to the default splitting they come as some thirty small
// chunks, one per set of views that share them, and each is one more request
// to the shell and one more module record in the web view. They go into one
// chunk instead; what only the other views import stays split per view and
// loads when its view is first shown.
const START_VIEWS = /\/src\/routes\/\+(layout|page)\.svelte$/;

function startSet(): { plugin: Plugin; holds: (id: string) => boolean } {
	const imports = new Map<string, readonly string[]>();
	let closure: Set<string> | null = null;
	const plugin: Plugin = {
		name: 'quorvel-start-set',
		buildStart() {
			imports.clear();
			closure = null;
		},
		moduleParsed(info) {
			imports.set(info.id, info.importedIds);
		}
	};
	// Asked only while chunks are made, when every module has been parsed.
	const holds = (id: string) => {
		if (closure === null) {
			closure = new Set();
			const queue = [...imports.keys()].filter((key) => START_VIEWS.test(key));
			while (queue.length > 0) {
				const next = queue.pop() as string;
				if (closure.has(next)) continue;
				closure.add(next);
				queue.push(...(imports.get(next) ?? []));
			}
		}
		return closure.has(id);
	};
	return { plugin, holds };
}

const start = startSet();

export default defineConfig({
	plugins: [sveltekit(), start.plugin],
	build: {
		rolldownOptions: {
			output: { codeSplitting: { groups: [{ name: 'shell', test: start.holds }] } }
		}
	},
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
