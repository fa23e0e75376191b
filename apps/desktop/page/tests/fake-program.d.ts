import type { Status } from "../src/bridge/records";

export interface FakeProgram {
  calls: { command: string; args: Record<string, unknown> }[];
  answers: Record<string, unknown>;
  status: Status;
  reset(): void;
  post(text: string): Promise<string>;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __fakeProgram: FakeProgram;
  }
}
