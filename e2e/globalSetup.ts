// The test pictures are made once, before any worker starts: made inside
// the specs, two workers made the same large pictures at once, and on a busy
// machine that outlasted a hook's time limit.
import { makeFixtures, makeLargeFixtures } from "./fixtures/make-fixtures.mjs";

export default async function globalSetup() {
  makeFixtures();
  await makeLargeFixtures();
}
