// Installs the fake program of tests/fake-program.js on the test window and
// hands it back with no calls recorded and its default answers.
import "../../tests/fake-program.js";
import type { FakeProgram } from "../../tests/fake-program";

export function fakeProgram(): FakeProgram {
  const program = window.__fakeProgram;
  program.reset();
  return program;
}
