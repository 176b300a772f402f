import { act } from "react";
import { HashRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { useClearSearchHere, useNavigateFromHere } from "../../../src/hooks/useNavigateFromHere";
import { render } from "../render";

let fromHere: (() => (to: string) => void) | null = null;
let clearSearch: (() => void) | null = null;
function Probe() {
  fromHere = useNavigateFromHere();
  clearSearch = useClearSearchHere();
  return null;
}

const go = async (hash: string) =>
  act(async () => {
    window.location.hash = hash;
    await new Promise((done) => setTimeout(done, 0));
  });

const mountProbe = () =>
  render(
    <HashRouter>
      <Probe />
    </HashRouter>,
  );

afterEach(() => {
  window.location.hash = "";
});

describe("a route taken when an answer arrives", () => {
  it.each([
    { case: "the user stayed", movedTo: null, ends: "#/social" },
    { case: "the user went elsewhere meanwhile", movedTo: "#/einstellungen", ends: "#/einstellungen" },
    { case: "the user changed the view's choices meanwhile", movedTo: "#/start?x=1", ends: "#/start?x=1" },
  ])("$case", async ({ movedTo, ends }) => {
    await go("#/start");
    const page = await mountProbe();
    const answer = fromHere!();
    if (movedTo) await go(movedTo);
    await act(async () => answer("/social"));
    expect(window.location.hash).toBe(ends);
    await page.unmount();
  });
});

describe("a view clearing its address's query from an effect", () => {
  it.each([
    { case: "the user stayed", movedTo: null, ends: "#/social" },
    // The router has not yet seen the change when the effect runs.
    { case: "the user has just gone elsewhere", movedTo: "#/einstellungen/darstellung", ends: "#/einstellungen/darstellung" },
  ])("$case", async ({ movedTo, ends }) => {
    await go("#/social?dokument=a.social.json");
    const page = await mountProbe();
    await act(async () => {
      if (movedTo) window.location.hash = movedTo;
      clearSearch!();
      await new Promise((done) => setTimeout(done, 0));
    });
    expect(window.location.hash).toBe(ends);
    await page.unmount();
  });
});
