"""scipy's curve_fit on the benchmark's 4-gaussian multiplet (shared
width, linear background), from the file's start: median ms of REPEATS
fits. Usage: fit.py FILE REPEATS"""
import sys, time
import numpy as np
from scipy.optimize import curve_fit

def model(x, b0, b1, s, *p):
    v = b0 + b1 * x
    for k in range(0, len(p), 2):
        v = v + p[k + 1] / (s * np.sqrt(2 * np.pi)) * np.exp(-0.5 * ((x - p[k]) / s) ** 2)
    return v

def main():
    data = np.loadtxt(sys.argv[1])
    start = [float(v) for v in open(sys.argv[1] + ".start").read().split()]
    x, y = data[:, 0], data[:, 1]
    sigma = np.sqrt(np.maximum(y, 1))
    times = []
    for _ in range(int(sys.argv[2])):
        t0 = time.perf_counter()
        p, cov = curve_fit(model, x, y, p0=start, sigma=sigma, absolute_sigma=True)
        times.append(time.perf_counter() - t0)
    print("%.3f" % (1e3 * sorted(times)[len(times) // 2]))

main()
