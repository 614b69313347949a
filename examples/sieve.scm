; The sieve of Eratosthenes over a vector of flags: every prime below a
; limit, then how many primes lie below larger limits.
;
; Uses no files: run it from any directory, e.g. from the top of the
; source tree: ./build/brindlewharf < examples/sieve.scm

; Marks multiple, multiple + step, ... below the vector's length.
(define (strike! flags multiple step)
  (if (< multiple (vector-length flags))
      (begin (vector-set! flags multiple #t)
             (strike! flags (+ multiple step) step))))

(define (sieve limit)
  (let ((composite (make-vector limit #f)))
    (let scan ((n 2) (primes '()))
      (cond ((>= n limit) (reverse primes))
            ((vector-ref composite n) (scan (+ n 1) primes))
            (else (strike! composite (* n n) n)
                  (scan (+ n 1) (cons n primes)))))))

(define (show-primes limit)
  (display "primes below ") (display limit) (display ":")
  (for-each (lambda (p) (display " ") (display p)) (sieve limit))
  (newline))

(show-primes 100)

(for-each (lambda (limit)
            (display "below ") (display limit) (display ": ")
            (display (length (sieve limit))) (newline))
          (list 1000 10000 100000))
