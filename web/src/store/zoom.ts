import { ZoomController } from "../model/zoom";
import { settingsActions } from "./actions";

// The one zoom of the page: the keyboard steps it, and it follows the settings while idle.
export const zoom = new ZoomController((zoomPercent) => settingsActions.updateUi({ zoomPercent }));
