// The shell's keyboard shortcuts; the first matching row wins.
import { isTypingTarget, matchesCombo, type KeyLike } from "../texts";

export type ShellAction =
  | { kind: "module"; digit: number }
  | { kind: "palette" }
  | { kind: "mainAction" }
  | { kind: "jobs" }
  | { kind: "settings" }
  | { kind: "newProject" }
  | { kind: "openFile" }
  | { kind: "zoom"; delta: number }
  | { kind: "zoomReset" }
  | { kind: "region"; direction: 1 | -1 }
  | { kind: "help" };

export interface KeyEventLike extends KeyLike {
  target: EventTarget | null;
}

const ONBOARDING_KEYS = new Set<ShellAction["kind"]>(["region", "help", "mainAction", "zoom", "zoomReset"]);

export function shellActionFor(event: KeyEventLike, mac: boolean, onOnboarding: boolean): ShellAction | null {
  const action = match(event, mac);
  if (action && onOnboarding && !ONBOARDING_KEYS.has(action.kind)) return null;
  return action;
}

function match(event: KeyEventLike, mac: boolean): ShellAction | null {
  const is = (combo: string) => matchesCombo(event, combo, mac);
  for (let digit = 1; digit <= 7; digit++) if (is(`mod+${digit}`)) return { kind: "module", digit };
  if (is("mod+k")) return { kind: "palette" };
  if (is("mod+enter")) return { kind: "mainAction" };
  if (is("mod+j")) return { kind: "jobs" };
  if (is("mod+,")) return { kind: "settings" };
  if (is("mod+n")) return { kind: "newProject" };
  if (is("mod+o")) return { kind: "openFile" };
  if (is("mod+=") || is("mod+plus")) return { kind: "zoom", delta: 10 };
  if (is("mod+-")) return { kind: "zoom", delta: -10 };
  if (is("mod+0")) return { kind: "zoomReset" };
  if (is("f6")) return { kind: "region", direction: 1 };
  if (is("shift+f6")) return { kind: "region", direction: -1 };
  if (is("f1")) return { kind: "help" };
  if (event.key === "?" && !event.ctrlKey && !event.metaKey && !isTypingTarget(event.target)) return { kind: "help" };
  return null;
}

export const ZOOM_MIN = 50;
export const ZOOM_MAX = 200;

// Fast repeated presses must add up although each update takes a round trip: the controller
// counts from its own value and follows the settings only while none of its updates is out.
export class ZoomController {
  #value = 100;
  #inFlight = 0;

  constructor(private readonly send: (zoomPercent: number) => Promise<unknown>) {}

  follow(settingsValue: number | undefined): void {
    if (this.#inFlight === 0 && typeof settingsValue === "number") this.#value = settingsValue;
  }

  get value(): number {
    return this.#value;
  }

  set(next: number): Promise<void> {
    this.#value = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, next));
    this.#inFlight += 1;
    return this.send(this.#value)
      .then(
        () => undefined,
        () => undefined,
      )
      .finally(() => {
        this.#inFlight -= 1;
      });
  }

  step(delta: number): Promise<void> {
    return this.set(this.#value + delta);
  }
}
