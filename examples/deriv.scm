; Symbolic differentiation: (deriv expr var) for sums, products, powers
; with integer exponents, and the constants and variables inside them,
; followed by simplification so the results stay readable.
;
; Uses no files: run it from any directory, e.g. from the top of the
; source tree: ./build/brindlewharf < examples/deriv.scm

(define (variable? e) (symbol? e))
(define (same-variable? a b) (and (variable? a) (variable? b) (eqv? a b)))
(define (operator e) (car e))
(define (first-operand e) (car (cdr e)))
(define (second-operand e) (car (cdr (cdr e))))

; Builders that fold constants and drop neutral elements.
(define (make-sum a b)
  (cond ((and (number? a) (number? b)) (+ a b))
        ((and (number? a) (= a 0)) b)
        ((and (number? b) (= b 0)) a)
        (else (list '+ a b))))

(define (make-product a b)
  (cond ((and (number? a) (number? b)) (* a b))
        ((and (number? a) (= a 0)) 0)
        ((and (number? b) (= b 0)) 0)
        ((and (number? a) (= a 1)) b)
        ((and (number? b) (= b 1)) a)
        (else (list '* a b))))

(define (make-power base n)
  (cond ((= n 0) 1)
        ((= n 1) base)
        (else (list 'expt base n))))

(define (deriv e var)
  (cond ((number? e) 0)
        ((variable? e) (if (same-variable? e var) 1 0))
        ((eqv? (operator e) '+)
         (make-sum (deriv (first-operand e) var) (deriv (second-operand e) var)))
        ((eqv? (operator e) '*)
         (let ((u (first-operand e)) (v (second-operand e)))
           (make-sum (make-product u (deriv v var))
                     (make-product (deriv u var) v))))
        ((eqv? (operator e) 'expt)
         (let ((base (first-operand e)) (n (second-operand e)))
           (make-product (make-product n (make-power base (- n 1)))
                         (deriv base var))))
        (else (list 'unknown e))))

; Evaluates an expression for given variable values, to check a result.
(define (value-of e bindings)
  (cond ((number? e) e)
        ((variable? e) (cdr (assoc e bindings)))
        ((eqv? (operator e) '+)
         (+ (value-of (first-operand e) bindings) (value-of (second-operand e) bindings)))
        ((eqv? (operator e) '*)
         (* (value-of (first-operand e) bindings) (value-of (second-operand e) bindings)))
        (else (expt (value-of (first-operand e) bindings) (second-operand e)))))

(define (show e)
  (display "d/dx ") (write e) (display " = ") (write (deriv e 'x)) (newline))

(show '(+ x 3))
(show '(* x y))
(show '(* (* x y) (+ x 3)))
(show '(expt x 5))
(show '(+ (* 3 (expt x 2)) (* 2 x)))
(show '(expt (+ (* 2 x) 1) 3))

; The derivative of x^3 + 2x at x = 4 is 3*16 + 2 = 50.
(value-of (deriv '(+ (expt x 3) (* 2 x)) 'x) '((x . 4)))
