import { useEffect, useState } from 'react';
import { call } from '../api/client';

export type Ask = (op: string) => Promise<unknown>;

// Only an explicit true marks the sandbox: cores from before it answer "unknown operation", and a
// reply we cannot read must not dress a real profile up as a test one.
export async function askSandbox(ask: Ask = call): Promise<boolean> {
  let reply: unknown;
  try {
    reply = await ask('app.profile');
  } catch {
    return false;
  }
  return typeof reply === 'object' && reply !== null && (reply as Record<string, unknown>).sandbox === true;
}

// The profile is fixed for the run, so ask once even when strict mode mounts twice.
let profileRequest: Promise<boolean> | undefined;

// Whether this run is the sandbox, or null until the core has answered.
export function useSandboxProfile(): boolean | null {
  const [sandbox, setSandbox] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    profileRequest ??= askSandbox();
    void profileRequest.then((value) => {
      if (live) setSandbox(value);
    });
    return () => {
      live = false;
    };
  }, []);
  return sandbox;
}
