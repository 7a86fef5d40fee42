import { describe, expect, it } from "vitest";
import { previewLongSide, workingLongSide } from "./constants.ts";

describe("constants", () => {
  it("keeps the preview smaller than the working image", () => {
    expect(previewLongSide).toBeLessThan(workingLongSide);
  });
});
