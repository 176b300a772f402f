// App zoom: the steps of the keyboard and the value the page shows while updates are out.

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
