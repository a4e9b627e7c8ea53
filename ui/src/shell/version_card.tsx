import { useEffect, useState } from 'react';
import { call } from '../api/client';
import { ProductMark } from '../components/ProductMark';

// The core answers the same version for the whole run, so ask once even when React's strict
// mode mounts twice.
let versionRequest: Promise<string> | undefined;

function appVersion(): Promise<string> {
  versionRequest ??= call<string>('app.version');
  return versionRequest;
}

type Version = { state: 'loading' } | { state: 'known'; text: string } | { state: 'failed' };

export function VersionCard() {
  const [version, setVersion] = useState<Version>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    appVersion().then(
      (text) => live && setVersion({ state: 'known', text: String(text) }),
      () => live && setVersion({ state: 'failed' }),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <section className="pv-card pv-welcome" data-testid="home">
      <ProductMark size={64} />
      <h1 className="pv-product-name">Pellam Vault</h1>
      <p className="pv-version" data-testid="version">
        {version.state === 'known' ? `v${version.text}` : ''}
      </p>
    </section>
  );
}
