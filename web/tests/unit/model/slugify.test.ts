import { describe, expect, it } from "vitest";
import { slugify } from "../../../src/model/slugify";

describe("slugify", () => {
  it.each([
    ["Grüße, Äpfel & Co.", "gruesse-aepfel-co"],
    ["Sommer 2026", "sommer-2026"],
    ["--Straße--", "strasse"],
    ["ÖL", "oel"],
    ["!!!", ""],
    ["", ""],
    ["café_crème", "caf-cr-me"],
  ])("%s gives %s", (text, slug) => {
    expect(slugify(text)).toBe(slug);
  });
});
