const FIRST_WAIT = 120_000;
const LONGEST_WAIT = 900_000;

// The extra wait of one service after it limited our calls; shared by every poll of that service.
export class Backoff {
  // Milliseconds.
  wait = 0;

  refused(): void {
    this.wait = this.wait === 0 ? FIRST_WAIT : Math.min(this.wait * 2, LONGEST_WAIT);
  }

  succeeded(): void {
    this.wait = 0;
  }

  delay(normal: number): number {
    return Math.max(normal, this.wait);
  }
}
