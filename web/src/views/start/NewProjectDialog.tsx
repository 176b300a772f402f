// The dialog for a new project: a name, a collection, and the project's library page afterwards.
import { type FormEvent, useEffect, useState } from "react";
import { useNavigateFromHere } from "../../hooks/useNavigateFromHere";
import { Button, Dialog, SelectField } from "../../components";
import { useBusy } from "../../hooks/useBusy";
import { describeError } from "../../model/errors";
import { onModEnter } from "../../model/keys";
import { startActions, toastStore } from "../../store";
import { texts } from "../../texts";
import { projectNameError } from "./model";
import { asError } from "./outcome";

const t = texts.start;

export function NewProjectDialog({ open, onClose, collections }: { open: boolean; onClose: () => void; collections: { id: string; name: string }[] }) {
  const fromHere = useNavigateFromHere();
  const [name, setName] = useState("");
  const [collection, setCollection] = useState("");
  const [attempted, setAttempted] = useState(false);
  const [busy, run] = useBusy();
  const [error, setError] = useState<string | null>(null);
  const [input, setInput] = useState<HTMLInputElement | null>(null);
  useEffect(() => {
    if (open) input?.focus();
  }, [open, input]);
  const invalid = projectNameError(name);
  const create = () => {
    setAttempted(true);
    if (invalid || busy) return;
    setError(null);
    const navigate = fromHere();
    run(() =>
      startActions
        .createProject(name.trim(), collection || null)
        .then((project) => {
          toastStore.getState().push({ kind: "info", text: t.created(project.name) });
          setName("");
          setAttempted(false);
          onClose();
          navigate(`/bibliothek?projekt=${encodeURIComponent(project.id)}`);
        })
        .catch((e: unknown) => setError(describeError(asError(e)).text)),
    );
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    create();
  };
  return (
    <Dialog
      open={open}
      title={t.dialogTitle}
      onClose={onClose}
      testId="new-project-dialog"
      onKeyDown={onModEnter(create)}
      footer={
        <>
          <Button onClick={onClose}>{texts.common.cancel}</Button>
          <Button variant="primary" disabled={busy} onClick={create} data-testid="new-project-create">
            {t.create}
          </Button>
        </>
      }
    >
      <form className="start-form" onSubmit={submit}>
        <label className="t-label" htmlFor="new-project-name">
          {t.name}
        </label>
        <input
          id="new-project-name"
          ref={setInput}
          value={name}
          maxLength={120}
          placeholder={t.namePlaceholder}
          aria-invalid={attempted && invalid ? true : undefined}
          aria-describedby={attempted && invalid ? "new-project-error" : undefined}
          onChange={(e) => setName(e.target.value)}
        />
        {attempted && invalid && (
          <p id="new-project-error" className="field-error t-meta" role="alert">
            {t.nameError}
          </p>
        )}
        <SelectField
          label={t.collection}
          value={collection}
          options={[{ value: "", label: t.noCollection }, ...[...collections].sort((a, b) => a.name.localeCompare(b.name)).map((c) => ({ value: c.id, label: c.name }))]}
          onChange={setCollection}
        />
        <p className="t-meta">{t.folderHint}</p>
        {error && (
          <p className="field-error" role="alert">
            {error}
          </p>
        )}
      </form>
    </Dialog>
  );
}
