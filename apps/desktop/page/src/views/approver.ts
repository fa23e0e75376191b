// Who answers the user's requests, as the pages and the questions word it.
import type { Account } from "../bridge/records";

export type Approver = "self" | "owner" | "manager";

export function approverOf(account: Pick<Account, "user" | "approver"> | null): Approver {
  if (account?.user.role === "owner") return "self";
  return account?.approver === "owner" ? "owner" : "manager";
}

/** "your manager" or "the owner" inside a sentence; capitalised at its start. */
export function approverWords(approver: Exclude<Approver, "self">, start = false): string {
  const words = approver === "owner" ? "the owner" : "your manager";
  return start ? words[0].toUpperCase() + words.slice(1) : words;
}

/** The longest description or reason the pages let the user type. */
export const NOTE_LIMIT = 300;
