import { DialogShell } from '../components/dialog_shell';
import { Pill } from '../components/pill';
import { t } from '../i18n/i18n';
import { choiceId, type DeviceChoice } from './quick_connect';

type Props = {
  choices: readonly DeviceChoice[];
  onChoose: (choice: DeviceChoice) => void;
  onClose: () => void;
};

// Several Ledgers are reachable and none is the one used last: the user says which.
export function DevicePicker({ choices, onChoose, onClose }: Props) {
  return (
    <DialogShell title={t('selectDevice')} onEscape={onClose} onOutsideClick={onClose} testId="device-picker">
      <ul className="pv-list pv-picker-list">
        {choices.map((c) => (
          <li key={`${c.kind}:${c.id}`}>
            <button type="button" className="pv-list-row" onClick={() => onChoose(c)}>
              <span className="pv-list-main">
                <span className="pv-list-title">
                  <span className="pv-ellipsis">{c.name}</span>
                </span>
                <span className="pv-list-sub pv-mono pv-muted pv-device-id" title={c.id}>
                  {choiceId(c.id)}
                </span>
              </span>
              <Pill kind="neutral">{c.kind === 'usb' ? 'USB' : t('bt')}</Pill>
            </button>
          </li>
        ))}
      </ul>
      <div className="pv-dialog-actions">
        <button type="button" className="pv-button" onClick={onClose}>
          {t('cancel')}
        </button>
      </div>
    </DialogShell>
  );
}
