import { useId } from 'react';
import { currentLanguage, isLanguage, LANGUAGE_NAMES, LANGUAGES, t } from '../../i18n/i18n';
import { chooseLanguage } from '../../shell/use_language';
import { useAppVersion } from '../../shell/version_card';

// Settings that apply to the whole application, one row each.
export function GeneralCard() {
  const ids = { heading: useId(), language: useId(), languageHint: useId() };
  const version = useAppVersion();
  return (
    <section className="pv-card pv-settings-card" aria-labelledby={ids.heading} data-testid="settings-general">
      <h3 id={ids.heading} className="pv-settings-card-title">
        {t('generalTab')}
      </h3>
      <div className="pv-settings-row">
        <div className="pv-settings-label">
          <label htmlFor={ids.language}>{t('language')}</label>
          <p id={ids.languageHint} className="pv-settings-hint pv-muted">
            {t('languageHint')}
          </p>
        </div>
        <select
          id={ids.language}
          className="pv-input pv-settings-control"
          value={currentLanguage()}
          aria-describedby={ids.languageHint}
          onChange={(e) => {
            if (isLanguage(e.target.value)) chooseLanguage(e.target.value);
          }}
        >
          {LANGUAGES.map((code) => (
            <option key={code} value={code}>
              {LANGUAGE_NAMES[code]}
            </option>
          ))}
        </select>
      </div>
      <div className="pv-settings-row">
        <div className="pv-settings-label">
          <span>{t('version')}</span>
        </div>
        <span className="pv-settings-value" data-testid="settings-version">
          Pellam Vault <span className="pv-mono">{version ?? ''}</span>
        </span>
      </div>
    </section>
  );
}
