import "./theme/index.css";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import { applyCachedUiPreferences } from "./shell/uiPreferences";
import { texts } from "./texts";

applyCachedUiPreferences();
const rootElement = document.getElementById("root");
if (!rootElement) throw new Error(texts.shell.rootMissing);
createRoot(rootElement).render(<App />);
