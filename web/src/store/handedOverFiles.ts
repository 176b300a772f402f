// Files handed over to the view on screen: by the "open file" action or dropped on the window.
import { useEffect, useRef } from "react";
import type { FileHandleInfo } from "../bridge";
import { droppedFilesStore, useDroppedFiles } from "./stores";

const OPEN_FILE_EVENT = "plovan:open-file";

// The "open file" action (menu, key, palette, the start's button) asks the view on screen to pick a file.
export function requestOpenFile(): void {
  window.dispatchEvent(new Event(OPEN_FILE_EVENT));
}

export function useOpenFileRequest(pick: () => unknown): void {
  const pickRef = useRef(pick);
  pickRef.current = pick;
  useEffect(() => {
    const onOpen = () => void pickRef.current();
    window.addEventListener(OPEN_FILE_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_FILE_EVENT, onOpen);
  }, []);
}

// Files dropped on the window: the one `choose` takes of each drop while the view is open goes to
// `take`; of a drop made before the view opened, it goes to `takeEarlier` once, when the view opens.
export function useDroppedFile(
  choose: (handles: readonly FileHandleInfo[]) => FileHandleInfo | null,
  take: (handle: FileHandleInfo) => void,
  takeEarlier: (handle: FileHandleInfo) => void,
): void {
  const dropped = useDroppedFiles();
  const seenSerial = useRef(droppedFilesStore.getState().serial);
  useEffect(() => {
    const initial = droppedFilesStore.getState();
    const h = initial.serial > 0 ? choose(initial.handles) : null;
    if (h) takeEarlier(h);
  }, []);
  useEffect(() => {
    if (dropped.serial === seenSerial.current) return;
    seenSerial.current = dropped.serial;
    const h = choose(dropped.handles);
    if (h) take(h);
  }, [dropped.serial, dropped.handles]);
}
