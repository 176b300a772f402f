import { Fragment } from "react";
import { Button, Dialog, KeyChip } from "../components";
import { helpGroups } from "../model";
import { useUi } from "../store";
import { texts } from "../texts";
import { useShellActions } from "./useShellActions";

export function ShortcutHelp() {
  const open = useUi((s) => s.helpOpen);
  const setOpen = useUi((s) => s.setHelpOpen);
  const groups = helpGroups(useShellActions());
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
      {groups.map((group) => (
        <section key={group.scope} className="help-group">
          <h3 className="t-label">{texts.shell.help.groups[group.scope]}</h3>
          <dl className="help-rows">
            {group.rows.map((row) => (
              <div className="help-row" key={row.row}>
                <dt>{row.text}</dt>
                <dd>
                  {row.literal ? (
                    <span className="data">{row.keys[0]}</span>
                  ) : (
                    row.keys.map((k, i) => (
                      <Fragment key={k}>
                        {i > 0 && <span aria-hidden>{row.range ? " … " : " "}</span>}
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
