import { Fragment } from "react";
import { Button, Dialog, KeyChip } from "../components";
import { useUi } from "../services";
import { texts } from "../texts";

interface Row {
  keys: string[];
  text: string;
  // A description of keys rather than combinations, shown as written.
  literal?: boolean;
}

const r = texts.shell.help.rows;
const g = texts.shell.help.groups;

const GROUPS: Array<{ title: string; rows: Row[] }> = [
  {
    title: g.everywhere,
    rows: [
      { keys: ["mod+1", "mod+7"], text: r.modules },
      { keys: ["mod+k"], text: r.palette },
      { keys: ["mod+enter"], text: r.mainAction },
      { keys: ["mod+o"], text: r.openFile },
      { keys: ["mod+n"], text: r.newProject },
      { keys: ["mod+j"], text: r.jobs },
      { keys: ["mod+,"], text: r.settings },
      { keys: ["f6"], text: r.nextRegion },
      { keys: ["shift+f6"], text: r.previousRegion },
      { keys: ["f1", "?"], text: r.help },
      { keys: ["mod+=", "mod+-", "mod+0"], text: r.zoom },
      { keys: ["esc"], text: r.escape },
    ],
  },
  {
    title: g.preview,
    rows: [
      { keys: ["0"], text: r.fit },
      { keys: ["1"], text: r.actualPercent },
      { keys: ["e"], text: r.realSize },
      { keys: ["u"], text: r.surround },
      { keys: ["g"], text: r.grid },
      { keys: ["s"], text: r.safeZones },
      { keys: ["p"], text: r.marks },
      { keys: ["m"], text: r.measureColor },
      { keys: [r.panKeys], text: r.pan, literal: true },
    ],
  },
  {
    title: g.library,
    rows: [
      { keys: ["space"], text: r.quickLook },
      { keys: ["enter"], text: r.openInProgram },
      { keys: ["t"], text: r.editTags },
    ],
  },
  { title: g.mockups, rows: [{ keys: ["k"], text: r.contactSheet }] },
  { title: g.onboarding, rows: [{ keys: ["enter"], text: r.onboardingNext }] },
];

export function ShortcutHelp() {
  const open = useUi((s) => s.helpOpen);
  const setOpen = useUi((s) => s.setHelpOpen);
  const close = () => setOpen(false);
  return (
    <Dialog
      open={open}
      title={texts.shell.help.title}
      onClose={close}
      wide
      testId="shortcut-help"
      footer={<Button onClick={close}>{texts.common.close}</Button>}
    >
      <p className="t-read">{texts.shell.help.intro}</p>
      {GROUPS.map((group) => (
        <section key={group.title} className="help-group">
          <h3 className="t-label">{group.title}</h3>
          <dl className="help-rows">
            {group.rows.map((row) => (
              <div className="help-row" key={row.text}>
                <dt>{row.text}</dt>
                <dd>
                  {row.literal ? (
                    <span className="data">{row.keys[0]}</span>
                  ) : (
                    row.keys.map((k, i) => (
                      <Fragment key={k}>
                        {i > 0 && <span aria-hidden>{row.keys.length === 2 && row.keys[0] === "mod+1" ? " … " : " "}</span>}
                        <KeyChip combo={k} />
                      </Fragment>
                    ))
                  )}
                </dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Dialog>
  );
}
