"""scipy's find_peaks on the benchmark's 16,384-channel spectrum, with a
prominence of 5 standard deviations of the counts: median ms of REPEATS
calls, and the positions found. Usage: findpeaks.py FILE REPEATS"""
import sys, time
import numpy as np
from scipy.signal import find_peaks

def main():
    y = np.loadtxt(sys.argv[1])
    times = []
    for _ in range(int(sys.argv[2])):
        t0 = time.perf_counter()
        found, _ = find_peaks(y, prominence=5 * np.sqrt(np.maximum(y, 1)), distance=3)
        times.append(time.perf_counter() - t0)
    print("%.3f" % (1e3 * sorted(times)[len(times) // 2]))
    print(" ".join(str(p) for p in found))

main()
