import { t } from '../i18n/i18n';

export type Screen = 'vaults' | 'devices';

type Props = { screen: Screen; onChoose: (screen: Screen) => void };

const ITEMS: readonly { screen: Screen; label: () => string }[] = [
  { screen: 'vaults', label: () => t('vaults') },
  { screen: 'devices', label: () => t('devicesTab') },
];

export function SidebarNav({ screen, onChoose }: Props) {
  return (
    <nav className="pv-nav" aria-label="Pellam Vault">
      <ul>
        {ITEMS.map((item) => (
          <li key={item.screen}>
            <button
              type="button"
              className="pv-nav-item"
              aria-current={item.screen === screen ? 'page' : undefined}
              onClick={() => onChoose(item.screen)}
            >
              {item.label()}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
