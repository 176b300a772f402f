// The library's shared folder: the core's folder dialog answers what it found there, and using
// the folder switches the library to it.
import { call, type LibraryUseRootReq } from "../bridge";

export const rootActions = {
  choose() {
    return call("library_choose_root");
  },
  use(req: LibraryUseRootReq) {
    return call("library_use_root", { req });
  },
};
