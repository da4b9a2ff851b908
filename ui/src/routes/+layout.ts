// A single-page program: no server exists at run time, so nothing renders on
// one and nothing is prerendered; the static fallback page boots the router.
export const ssr = false;
export const prerender = false;
