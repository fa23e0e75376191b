export function generate(table: unknown): string;
export function writeCommandTypes(): void;
