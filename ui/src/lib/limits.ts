// The limits the back end enforces, read from the one file the back end is
// built from (src/base/limits.json), so a form never checks against a
// number the back end no longer uses.

import shared from '../../../src/base/limits.json';

export const LIMITS: Readonly<typeof shared> = shared;
