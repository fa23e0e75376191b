// The preferences page names AI tools with the same table as the seat
// question: one list of tools, one name each.
export { AI_TOOL_NAMES, toolName as aiToolName } from "../texts";
