; A named-let tail loop of 10,000,000 iterations in constant stack.
(display
 (let loop ((i 10000000) (acc 0))
   (if (= i 0)
       acc
       (loop (- i 1) (+ acc 3)))))
(newline)
