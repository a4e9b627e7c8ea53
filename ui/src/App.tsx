import { useEffect, useState } from 'react';
import { SandboxUnlockPrompt } from './dialogs/sandbox_unlock_prompt';
import { useActivityReport } from './lock/use_activity_report';
import { LockScreen } from './lock/lock_screen';
import { useLock } from './lock/use_lock';
import { NoticeProvider } from './shell/notice_provider';
import { signalReady } from './shell/ready_signal';
import { SandboxBanner } from './shell/sandbox_banner';
import { useSandboxProfile } from './shell/sandbox_profile';
import { useLanguage } from './shell/use_language';
import { Workspace } from './shell/workspace';

export function App() {
  const lang = useLanguage();
  const lock = useLock();
  // Waited for like the language, so the banner is there from the first screen and nothing
  // shifts under the user when it arrives.
  const sandbox = useSandboxProfile();
  const ready = lang !== null && lock.known && sandbox !== null;
  const locked = !lock.known || lock.locked;
  // The vaults are read once the first unlock has opened the store; a later lock keeps the
  // screen as it was underneath.
  const [opened, setOpened] = useState(false);
  useEffect(() => {
    if (!locked) setOpened(true);
  }, [locked]);

  // Also under the lock screen: input there is someone at the window, so a launch lock with its
  // own prompt must not turn into an idle lock (which waits for a press) under their hands.
  useActivityReport(ready);

  useEffect(() => {
    if (ready) signalReady();
  }, [ready]);

  return (
    <NoticeProvider>
      {ready ? (
        <>
          {sandbox && <SandboxBanner />}
          {/* Stays mounted under the lock screen so an idle lock loses no half-typed input;
              inert keeps Tab and screen readers from reaching it. */}
          <main className="pv-main" inert={locked} aria-hidden={locked || undefined}>
            <Workspace opened={opened} />
          </main>
          {locked && <LockScreen autoPrompt={lock.lockedAtLaunch} />}
          {sandbox && <SandboxUnlockPrompt />}
        </>
      ) : (
        <div className="pv-lock" aria-busy="true" />
      )}
    </NoticeProvider>
  );
}
