"""One Levenberg-Marquardt step of the benchmark's hypermet triplet in
numpy: the model and its Jacobian over all points at once, J'WJ and J'Wr
by BLAS, the damped system solved. Prints the median ns a point.
Usage: step.py N REPEATS"""
import sys, time
import numpy as np
from scipy.special import erf, erfc

def model(a, x):
    n = x.size
    v = a[0] + a[1] * x
    J = np.zeros((n, a.size))
    J[:, 0] = 1.0
    J[:, 1] = x
    for k in range(3):
        mu, A, s, t, st = a[2 + 5 * k: 7 + 5 * k]
        d = (x - mu) / s
        et = np.exp(-0.5 * t * t)
        nt = np.sqrt(np.pi / 2) * (1 + erf(t / np.sqrt(2))) + et / t
        dndt = -et / (t * t)
        gauss = d >= -t
        g = np.where(gauss, np.exp(-0.5 * d * d), np.exp(0.5 * t * t + t * d))
        gd = np.where(gauss, -d * g, t * g)
        gt = np.where(gauss, 0.0, (t + d) * g)
        e = np.exp(-0.5 * d * d)
        c = 0.5 * erfc(d / np.sqrt(2))
        h = g + st * c
        hd = gd - st * e / np.sqrt(2 * np.pi)
        scale = A / (s * nt)
        f = scale * h
        v = v + f
        col = 2 + 5 * k
        J[:, col] = -scale * hd / s
        J[:, col + 1] = h / (s * nt)
        J[:, col + 2] = -(f + scale * d * hd) / s
        J[:, col + 3] = -f * dndt / nt + scale * gt
        J[:, col + 4] = scale * c
    return v, J

def main():
    n, repeats = int(sys.argv[1]), int(sys.argv[2])
    w = 0.002 * n
    truth = np.array([40, -10.0 / n, 0.3 * n, 4000 * w, w, 1.2, 0.02,
                      0.5 * n, 2500 * w, 1.1 * w, 1.5, 0.03,
                      0.7 * n, 1500 * w, 1.2 * w, 1.8, 0.01])
    x = np.arange(1, n + 1, dtype=float)
    y = model(truth, x)[0] + 3.0 * np.sin(0.37 * x)
    sig = 1.0 + 0.01 * (np.arange(1, n + 1) % 13)
    wt = 1.0 / sig ** 2
    a = truth.copy()
    a[2:] *= 1.03
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        v, J = model(a, x)
        r = y - v
        JW = J * wt[:, None]
        alpha = J.T @ JW
        beta = JW.T @ r
        damped = alpha + 0.001 * np.diag(np.diag(alpha))
        step = np.linalg.solve(damped, beta)
        trial = model(a + step, x)[0]
        chisq = np.sum(wt * (y - trial) ** 2)
        times.append(time.perf_counter() - t0)
    print("%.2f" % (1e9 * sorted(times)[len(times) // 2] / n))

with np.errstate(over='ignore', invalid='ignore'):
    main()
