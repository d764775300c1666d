// Catches a rendering failure anywhere below and shows the same box as the boot page.
import { Component, type ReactNode } from "react";

export function BootFailureBox({ message }: { message: string }) {
  return (
    <div className="talvane-boot talvane-boot-error">
      {"Talvane could not start.\n"}
      {message}
    </div>
  );
}

export class FailureGuard extends Component<{ children: ReactNode }, { failure: Error | null }> {
  state = { failure: null as Error | null };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure instanceof Error ? failure : new Error(String(failure)) };
  }

  componentDidCatch(failure: unknown) {
    console.error("Talvane render failed", failure);
  }

  render() {
    return this.state.failure ? <BootFailureBox message={this.state.failure.message} /> : this.props.children;
  }
}
