/** The same nested shape as `T`, every leaf a text: what a second language must fill. */
export type TextsOf<T> = { [K in keyof T]: T[K] extends string ? string : TextsOf<T[K]> };
