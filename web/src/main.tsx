import "./theme/index.css";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { applyCachedUiPreferences } from "./shell/uiPreferences";
import { viewForPath } from "./shell/views";
import { texts } from "./texts";

// The view of the route the page opens on loads while the shell renders its first frame.
viewForPath(window.location.hash.replace(/^#/, "").split(/[?#]/)[0] ?? "")?.preload();
applyCachedUiPreferences();
const rootElement = document.getElementById("root");
if (!rootElement) throw new Error(texts.shell.rootMissing);
createRoot(rootElement).render(<App />);
