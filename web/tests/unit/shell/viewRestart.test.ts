import { describe, expect, it, vi } from "vitest";
import { takeViewRestarted } from "../../../src/shell/viewRestart";

describe("takeViewRestarted", () => {
  it.each([
    { search: "?viewRestarted=1", hash: "#/druck", cleaned: "/index.html#/druck" },
    { search: "?a=b&viewRestarted=1", hash: "", cleaned: "/index.html?a=b" },
    { search: "?viewRestarted=1", hash: "#/bibliothek?ansicht=liste", cleaned: "/index.html#/bibliothek?ansicht=liste" },
  ])("tells once and keeps the route for $search$hash", ({ search, hash, cleaned }) => {
    const replace = vi.fn();
    expect(takeViewRestarted({ pathname: "/index.html", search, hash }, replace)).toBe(true);
    expect(replace).toHaveBeenCalledWith(cleaned);
  });

  it("leaves an ordinary start alone", () => {
    const replace = vi.fn();
    expect(takeViewRestarted({ pathname: "/index.html", search: "", hash: "#/druck" }, replace)).toBe(false);
    expect(replace).not.toHaveBeenCalled();
  });
});
