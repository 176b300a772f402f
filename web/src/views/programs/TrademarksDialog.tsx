import { Button, Dialog } from "../../components";
import { texts } from "../../texts";

// Also shown by the settings view.
export function TrademarksDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = texts.programs;
  return (
    <Dialog open={open} title={t.trademarks} onClose={onClose} testId="trademarks-dialog" footer={<Button onClick={onClose}>{texts.common.close}</Button>}>
      <p>{t.trademarksText}</p>
    </Dialog>
  );
}
