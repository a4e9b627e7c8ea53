import { useEffect, useState } from 'react';
import { call } from '../api/client';
import { ProductMark } from '../components/ProductMark';

// The core answers the same version for the whole run, so ask once even when React's strict
// mode mounts twice.
let versionRequest: Promise<string> | undefined;

function appVersion(): Promise<string> {
  versionRequest ??= call<string>('app.version').then(String);
  return versionRequest;
}

// The running version, or null until the core has answered (and for good if it cannot).
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (text) => live && setVersion(text),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

// The top of the sidebar: the product mark, its name and the running version.
export function VersionCard() {
  const version = useAppVersion();
  return (
    <section className="pv-brand" data-testid="home">
      <ProductMark size={32} />
      <div className="pv-brand-text">
        <h1 className="pv-brand-name">Pellam Vault</h1>
        <p className="pv-version" data-testid="version">
          {version === null ? '' : `v${version}`}
        </p>
      </div>
    </section>
  );
}
