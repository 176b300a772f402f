// The assistant's closing page: what was installed, the folder and the templates.
import { useEffect, useRef } from "react";
import { Button, FitText } from "../../components";
import { texts } from "../../texts";
import type { BatchItem } from "./batch";

const t = texts.onboarding;

export function Summary({ batch, folder, onDone }: { batch: BatchItem[]; folder: string | null; onDone: () => void }) {
  const r = t.ready;
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus(), []);
  return (
    <div className="onboarding ob-ready" data-testid="screen-ready">
      <div data-testid="ready-band" className="ob-ready-band">
        <FitText text={r.band} size={180} min={48} max={320} />
      </div>
      <ul className="ob-ready-strip data">
        {batch.map((item) => {
          const name = item.name.toLocaleUpperCase("de-DE");
          const version = item.installation?.version ?? "";
          const text =
            item.state === "done"
              ? item.setup === "done"
                ? r.setUp(name, version)
                : r.installed(name, version)
              : r.notLoaded(name);
          return <li key={item.programId}>{text}</li>;
        })}
        {folder && <li>{r.folder(folder)}</li>}
        <li>{r.templates}</li>
      </ul>
      <Button ref={done} variant="primary" onClick={onDone} data-testid="ready-done">
        {r.done}
      </Button>
    </div>
  );
}
