import { useSyncExternalStore } from "react";

function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-bp"] });
  return () => observer.disconnect();
}

export function useBreakpoint(): string {
  return useSyncExternalStore(subscribe, () => document.documentElement.dataset.bp ?? "std");
}
