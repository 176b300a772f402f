// The shell loads the page with "?viewRestarted=1" after the web view's process
// died and was replaced; the page tells the user once and drops the mark, so a
// later reload does not tell it again. The route (the hash) stays as it was.
export const VIEW_RESTARTED_PARAM = "viewRestarted";

export interface PageAddress {
  pathname: string;
  search: string;
  hash: string;
}

// True when the address carries the mark; `replace` then gets the address without it.
export function takeViewRestarted(address: PageAddress, replace: (url: string) => void): boolean {
  const params = new URLSearchParams(address.search);
  if (!params.has(VIEW_RESTARTED_PARAM)) return false;
  params.delete(VIEW_RESTARTED_PARAM);
  const rest = params.toString();
  replace(`${address.pathname}${rest ? `?${rest}` : ""}${address.hash}`);
  return true;
}
