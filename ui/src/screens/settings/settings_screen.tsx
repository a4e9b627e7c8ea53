import { t } from '../../i18n/i18n';
import { GeneralCard } from './general_card';

export function SettingsScreen() {
  return (
    <section className="pv-screen" aria-labelledby="pv-settings-heading">
      <header className="pv-screen-header">
        <div className="pv-screen-title">
          <h2 id="pv-settings-heading">{t('settings')}</h2>
        </div>
      </header>
      <GeneralCard />
    </section>
  );
}
